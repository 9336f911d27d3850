// The session file: what a start restores, when a tick saves, and an
// unusable file set aside instead of overwritten.
#include "ModelFixture.h"

#include "app/model/SessionFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvane::test {
namespace {

using Session = ModelFixture;

// Builds a run of samples one second apart, oldest first, ending exactly at `last`. The offset
// counts down, so a count of 3 gives last - 2 s, last - 1 s and `last`; a count of 0 gives an
// empty list.
QList<Sample> samplesEverySecond(const QDateTime &last, int count)
{
    QList<Sample> samples;
    for (int i = count - 1; i >= 0; --i)
        samples.append(plainSample(last.addSecs(-i)));
    return samples;
}

// The events share one date and differ only in their titles, "0" to count - 1, so a title tells
// which events outlived a cut.
QList<VeskEvent> numberedEvents(const QDateTime &at, int count)
{
    QList<VeskEvent> events;
    for (int i = 0; i < count; ++i)
        events.append(VeskEvent(at, QString::number(i), QString(), QStringLiteral("test")));
    return events;
}

TEST_F(Session, FirstTickSavesAPrivateFileThatTheNextStartRestores)
{
    {
        const auto model = start();
        // The file need not exist yet when start() returns. Waiting inside the block makes sure
        // the save has happened before the model is destroyed.
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(sessionPath()); }));
    }
    EXPECT_EQ(modeOf(sessionPath()), 0600u);
    EXPECT_EQ(modeOf(productFolder()), 0700u);
    const QJsonObject file = QJsonDocument::fromJson(readAll(sessionPath())).object();
    // QJsonObject returns its keys sorted, so this order holds however the file was written.
    // Comparing the whole list also rules out a third key.
    EXPECT_EQ(file.keys(), (QStringList{"events", "samples"}));
    ASSERT_EQ(file["samples"].toArray().size(), 1);
    // Dates are seconds since 2001.
    EXPECT_TRUE(file["samples"].toArray()[0].toObject()["date"].isDouble());
    ASSERT_EQ(file["events"].toArray().size(), 1);
    EXPECT_EQ(file["events"].toArray()[0].toObject()["title"].toString(), QStringLiteral("Monitoring started"));

    // Moving the clock tells the two runs apart: what was restored is 10 seconds old, what the
    // second model adds is dated now.
    clock.advance(10);
    readings.hold();
    // The model is built directly instead of through start(), so the history is seen as the
    // restore left it, before a first tick adds a reading.
    auto again = std::make_unique<AppModel>(environment());
    ASSERT_EQ(again->history().size(), 1);
    EXPECT_EQ(again->history()[0].date, clock.now().addSecs(-10));
    // The restored event comes first, and the second model appends its own start event behind it.
    ASSERT_EQ(again->events().size(), 2);
    EXPECT_EQ(again->events()[0].title, QStringLiteral("Monitoring started"));
    EXPECT_EQ(again->events()[1].date, clock.now());
}

TEST_F(Session, RestoreKeepsRecentSamplesAndTheLastEventsWithinTheLimits)
{
    SavedSession saved;
    // 30 samples from three hours ago, then 2000 recent ones.
    saved.samples = samplesEverySecond(clock.now().addSecs(-3 * 3600), 30) + samplesEverySecond(clock.now(), 2000);
    saved.events = numberedEvents(clock.now(), 150);
    // No model has run in this test yet, so the folder is made here. mkpath also succeeds when the
    // folder already exists.
    QDir().mkpath(productFolder());
    writeRaw(sessionPath(), saved.encode());

    const AppModel model(environment());
    ASSERT_EQ(model.history().size(), AppModel::historyCap);
    EXPECT_EQ(model.history().last().date, clock.now());
    // Of the titles "0" to "149" the restore keeps the last hundred, "50" to "149". The start
    // event would be number 101, so "50" goes and "51" is first.
    ASSERT_EQ(model.events().size(), 100);
    // The oldest restored event gave way to the start event.
    EXPECT_EQ(model.events().first().title, QStringLiteral("51"));
    EXPECT_EQ(model.events().last().title, QStringLiteral("Monitoring started"));
}

// The age of a restored sample is measured from the new reading, not from the start. The older one
// is 7100 seconds old at the start but 7300 by the reading dated 200 seconds later, and is
// dropped; the other is then 260 seconds old and stays. The two samples left are that one and the
// reading itself.
TEST_F(Session, TheFirstTickDropsRestoredReadingsOutsideTheWindow)
{
    SavedSession saved;
    saved.samples = {plainSample(clock.now().addSecs(-7100)), plainSample(clock.now().addSecs(-60))};
    QDir().mkpath(productFolder());
    writeRaw(sessionPath(), saved.encode());
    // The pass comes 200 seconds after the start.
    readings.set([](const QDateTime &now) { return Collection{plainSample(now.addSecs(200)), {}, {}, {}}; });
    const auto model = start();
    ASSERT_EQ(model->history().size(), 2);
    EXPECT_EQ(model->history()[0].date, clock.now().addSecs(-60));
}

TEST_F(Session, AnUnusableFileRestoresNothingAndIsSetAsideBeforeTheSave)
{
    // The last two cases are derived from a valid file by a single change each, so that change
    // alone can be the reason for the refusal.
    SavedSession valid;
    valid.samples = {plainSample(clock.now())};
    valid.events = numberedEvents(clock.now(), 1);
    QJsonObject isoDates = QJsonDocument::fromJson(valid.encode()).object();
    // Qt's JSON types are values: samples[0].toObject() gives a copy. The changed object therefore
    // has to be put back into the array, and the array into the document, or the edit would be
    // lost.
    QJsonArray samples = isoDates["samples"].toArray();
    QJsonObject first = samples[0].toObject();
    first["date"] = DateCoding::toIso8601(clock.now());
    samples[0] = first;
    isoDates["samples"] = samples;
    QJsonObject noEvents = QJsonDocument::fromJson(valid.encode()).object();
    noEvents.remove("events");

    const QList<std::pair<const char *, QByteArray>> cases{
        {"not JSON", QByteArray("{\"samples\": [")},
        {"without events", QJsonDocument(noEvents).toJson()},
        {"ISO dates", QJsonDocument(isoDates).toJson()},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Each case starts with an empty folder; a file set aside by the case before would
        // otherwise spoil the count of one below.
        QDir(productFolder()).removeRecursively();
        QDir().mkpath(productFolder());
        writeRaw(sessionPath(), bytes);
        {
            const auto model = start();
            // One sample and one event are what a start without a saved session yields. Had the
            // numbered event been restored, there would be two events.
            EXPECT_TRUE(model->history().size() == 1 && model->events().size() == 1);
            // Waiting for the file to exist would prove nothing, since the unusable one already
            // lies at this path. Only a file that decodes shows that the save has replaced it.
            EXPECT_TRUE(spinUntil([&] { return SavedSession::decode(readAll(sessionPath())).has_value(); }));
        }
        const QStringList aside = QDir(productFolder()).entryList({"session.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(productFolder() + "/" + aside[0]), bytes);
    }
}

// The whole document as QJsonDocument writes it, to hold the encoder to.
QByteArray documentOf(const SavedSession &session)
{
    QJsonArray samples;
    for (const Sample &sample : session.samples)
        samples.append(sample.toJson(DateCoding::Strategy::referenceSeconds));
    QJsonArray events;
    for (const VeskEvent &event : session.events)
        events.append(event.toJson(DateCoding::Strategy::referenceSeconds));
    // QJsonObject sorts its keys, so "events" is written before "samples" whatever the order here.
    // The encoder is compared byte for byte and has to keep the same order and the compact form.
    return QJsonDocument(QJsonObject{{"samples", samples}, {"events", events}}).toJson(QJsonDocument::Compact);
}

TEST_F(Session, TheEncoderReusesOnlyReadingsThatAreUnchanged)
{
    // A window moving over the readings, as between saves, with optional
    // fields present and absent; then a reading whose figures changed under
    // the same date (a clock set back), which must not keep its old text.
    QList<Sample> all = samplesEverySecond(clock.now(), 40);
    for (qsizetype i = 0; i < all.size(); i += 3) {
        all[i].swap = std::nullopt;
        all[i].cpu = 12.5 + double(i);
    }
    // One encoder serves all the windows, because what it carries over from the call before is
    // under test. A fresh one would have nothing to reuse.
    SessionEncoder encoder;
    // From {0, 10} to {2, 12} samples 2 to 9 stay and 10 to 13 are new; the repeated window
    // changes nothing; {9, 20} still shares 9 to 13; {30, 10} shares none; {0, 0} is empty.
    for (const auto &[from, count] : QList<std::pair<int, int>>{{0, 10}, {2, 12}, {2, 12}, {9, 20}, {30, 10}, {0, 0}}) {
        SCOPED_TRACE(QStringLiteral("%1+%2").arg(from).arg(count).toStdString());
        SavedSession session;
        session.samples = all.mid(from, count);
        // This gives two events for the windows starting at 2 and none for the others, so the
        // event list changes between calls too.
        session.events = numberedEvents(clock.now(), from % 3);
        EXPECT_EQ(encoder.encode(session), documentOf(session));
    }
    SavedSession session;
    session.samples = all.mid(0, 10);
    // The result is not needed: this call only gives the encoder texts that the changes below make
    // stale.
    encoder.encode(session);
    session.samples[4].occupied = 77;
    session.samples[5].thermal = Sample::thermalSerious;
    const QByteArray changed = encoder.encode(session);
    EXPECT_EQ(changed, documentOf(session));
    EXPECT_EQ(SavedSession::decode(changed)->samples, session.samples);
}

TEST_F(Session, AFileChangedSinceTheLastSaveIsStillSetAsideWhenUnusable)
{
    // A save remembers what it wrote: the next finds it unchanged and
    // replaces it, but a file another program spoiled in between is kept.
    const SessionFile file(productFolder(), clock);
    SavedSession first;
    first.samples = samplesEverySecond(clock.now(), 3);
    ASSERT_TRUE(file.save(first));
    SavedSession second = first;
    second.samples.append(plainSample(clock.now().addSecs(1)));
    const AtomicFile::WriteResult unchanged = file.save(second);
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged.movedAside);
    EXPECT_EQ(readAll(sessionPath()), second.encode());

    // Cutting five bytes off the end removes the closing brace of the document, so it no longer
    // parses.
    const QByteArray spoiled = readAll(sessionPath()).chopped(5);
    writeRaw(sessionPath(), spoiled);
    // Saving through a copy shows that a copied SessionFile notices the change as well.
    const AtomicFile::WriteResult replaced = SessionFile(file).save(first);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(replaced.movedAside);
    EXPECT_EQ(readAll(*replaced.movedAside), spoiled);
    EXPECT_EQ(readAll(sessionPath()), first.encode());
}

TEST_F(Session, SavesAtMostOnceAMinuteAndOnlyWithHistoryOn)
{
    const auto model = start();
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(sessionPath()); }));
    // Counts what the file holds, not the model's history, which grows with a tick even when
    // nothing is saved.
    const auto savedSamples = [&] { return SavedSession::decode(readAll(sessionPath()))->samples.size(); };

    clock.advance(30);
    tick(*model);
    // A save that must not happen cannot be waited for, so the test settles before it checks that
    // the count is still 1.
    settle();
    EXPECT_EQ(savedSamples(), 1);
    // This tick comes 61 seconds after the first save, past the minute. The file then holds the
    // samples from 0, 30 and 61 seconds, including the one whose tick did not save.
    clock.advance(31);
    tick(*model);
    EXPECT_TRUE(spinUntil([&] { return savedSamples() == 3; }));

    // Switching history off deletes the file, and no later tick writes one.
    model->preferences().setSaveHistory(false);
    // Checked without waiting: the file has to be gone by the time the setter returns.
    EXPECT_FALSE(QFile::exists(sessionPath()));
    // 120 seconds is well over the minute between saves, so only the switch can be holding the
    // save back.
    clock.advance(120);
    tick(*model);
    settle();
    EXPECT_FALSE(QFile::exists(sessionPath()));
}

TEST_F(Session, WithHistoryOffAtLaunchTheFileIsNeitherReadNorTouched)
{
    SavedSession saved;
    saved.samples = {plainSample(clock.now())};
    saved.events = numberedEvents(clock.now(), 3);
    QDir().mkpath(productFolder());
    writeRaw(sessionPath(), saved.encode());
    // Has to be set before start(), because the model reads its settings when it is created.
    defaults->setBool("history", false);

    const auto model = start();
    EXPECT_EQ(model->history().size(), 1);
    // Only the start event is there; restoring the file would have added its three.
    EXPECT_EQ(model->events().size(), 1);
    EXPECT_EQ(readAll(sessionPath()), saved.encode());
}

} // namespace
} // namespace korvane::test
