// Every co_await in the tree keeps to the form GCC 12 compiles correctly: it
// destroys twice a lambda with captures, or an object built with braces,
// when either is made inside the co_await expression. Such a value is bound
// to a named local first; the awaited expression holds no '[' and no '{'.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace {

// The text with comments, string and character literals blanked out, so a
// bracket inside them doesn't count.
QString code(const QString &text)
{
    QString out = text;
    enum { plain, line, block, string, character } state = plain;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar next = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case plain:
            if (c == u'/' && next == u'/')
                state = line;
            else if (c == u'/' && next == u'*')
                state = block;
            else if (c == u'"')
                state = string;
            else if (c == u'\'' && !(i > 0 && out[i - 1].isDigit()))
                state = character;
            continue;
        case line:
            if (c == u'\n')
                state = plain;
            else
                out[i] = u' ';
            continue;
        case block:
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = plain;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            continue;
        case string:
        case character:
            if (c == u'\\') {
                out[i] = u' ';
                if (i + 1 < out.size())
                    out[++i] = u' ';
            } else if ((state == string && c == u'"') || (state == character && c == u'\'')) {
                state = plain;
            } else {
                out[i] = u' ';
            }
            continue;
        }
    }
    return out;
}

// The awaited expressions that build a lambda or a braced object: each as
// "line: expression".
QStringList unsafeAwaits(const QString &text)
{
    const QString source = code(text);
    QStringList found;
    const QString keyword = QStringLiteral("co_await");
    for (qsizetype at = source.indexOf(keyword); at >= 0; at = source.indexOf(keyword, at + keyword.size())) {
        const bool wordStart = at == 0 || !(source[at - 1].isLetterOrNumber() || source[at - 1] == u'_');
        const qsizetype after = at + keyword.size();
        const bool wordEnd = after >= source.size() || !(source[after].isLetterOrNumber() || source[after] == u'_');
        if (!wordStart || !wordEnd)
            continue;
        // To the end of the statement: a ';' or an unmatched ')' at depth 0.
        int depth = 0;
        qsizetype end = after;
        for (; end < source.size(); ++end) {
            const QChar c = source[end];
            if (c == u'(' || c == u'[' || c == u'{')
                ++depth;
            else if (c == u')' || c == u']' || c == u'}') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == u';' && depth == 0)
                break;
        }
        const QString expression = source.mid(after, end - after);
        if (expression.contains(u'[') || expression.contains(u'{')) {
            const int lineNumber = int(source.left(at).count(u'\n')) + 1;
            found.append(QString::number(lineNumber) + QStringLiteral(": co_await")
                         + expression.simplified().left(120));
        }
    }
    return found;
}

TEST(CoAwaitForm, TheCheckFindsTheFormsThatAreDestroyedTwice)
{
    struct Case {
        const char *source;
        bool flagged;
    };
    const Case cases[] = {
        {"co_await run([cap] { return cap.v; });", true},
        {"co_await run([&](int x) {\n return x; });", true},
        {"co_await withAggregate(Aggregate{Object(2), 1});", true},
        {"const auto r = co_await fetch(QStringList{a, b});", true},
        {"co_return co_await query(port, [](QStringList a) { return f(a); });", true},
        {"co_await items[0];", true},
        {"co_await sleep(seconds);", false},
        {"co_await query(port, std::move(run));", false},
        {"co_return co_await socketFields(*path, std::move(arguments), answerSeconds);", false},
        {"if (co_await ready(x)) { go([y] { return y; }); }", false},
        {"co_await done(); // not co_await f([x]{})", false},
        {"co_await note(\"[{\");", false},
        {"auto x = my_co_await([y]{});", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!unsafeAwaits(QString::fromUtf8(c.source)).isEmpty(), c.flagged) << c.source;
}

TEST(CoAwaitForm, EveryAwaitInTheTreeBindsLambdasAndBracedObjectsFirst)
{
    const QString root = QStringLiteral(KORVANE_SOURCE_DIR);
    const QStringList folders{QStringLiteral("app"),      QStringLiteral("core"), QStringLiteral("KorvaneWatch"),
                              QStringLiteral("KorvaneBridge"), QStringLiteral("platform"),   QStringLiteral("maker"),
                              QStringLiteral("tests"),        QStringLiteral("bench")};
    int files = 0;
    QStringList offenders;
    for (const QString &folder : folders) {
        QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // This file shows the forms on purpose.
            if (path.endsWith(QStringLiteral("/CoAwaitFormTest.cpp")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            for (const QString &hit : unsafeAwaits(QString::fromUtf8(file.readAll())))
                offenders.append(path.mid(root.size() + 1) + QLatin1Char(':') + hit);
        }
    }
    ASSERT_GT(files, 100) << "the source tree was not found at " << root.toStdString();
    EXPECT_TRUE(offenders.isEmpty()) << "bind the lambda or braced object to a named local before the co_await:\n"
                                     << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
