/*
 * Checks an Ed25519 signature over the feed's raw bytes and only then parses them. verifiedFeed
 * decodes key and signature from Base64, runs verify, and gives the very same bytes to
 * OffersFeed::decode, so bytes that fail the check never reach the JSON parser.
 */
#include "maker/offers/OfferSignature.h"

#include <openssl/evp.h>

#include <memory>

namespace korvane::OfferSignature {

namespace {

std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    // Without this option Qt skips characters outside the alphabet instead of failing.
    const QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

bool verify(const QByteArray &key, const QByteArray &signature, const QByteArray &data)
{
    // OpenSSL returns null for a key of the wrong length, so the size needs no test of its own.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument must be null, because Ed25519 does its own hashing.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Failure can be 0 or a negative number, hence the comparison with 1.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        == 1;
}

} // namespace

std::optional<OffersFeed> verifiedFeed(const QByteArray &data, const QString &signature, const QString &publicKey)
{
    const std::optional<QByteArray> key = strictBase64(publicKey.toLatin1());
    if (!key)
        return std::nullopt;
    const std::optional<QByteArray> raw = strictBase64(signature.trimmed().toLatin1());
    if (!raw || !verify(*key, *raw, data))
        return std::nullopt;
    return OffersFeed::decode(data);
}

} // namespace korvane::OfferSignature
