// The sentences about holds, for every mix of terminal and other items.
#include "core/fixes/HoldTexts.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The terminal flag has three states: yes, no and not known. The label also serves as the id, so
// labels within one list should differ.
HeldItem item(const char *label, std::optional<bool> terminal)
{
    HeldItem i;
    i.id = QString::fromUtf8(label);
    i.label = QString::fromUtf8(label);
    i.terminalJob = terminal;
    return i;
}

TEST(HoldTexts, ResumedBody)
{
    struct Case {
        QList<HeldItem> items;
        const char *expected;
    };
    // Two counts choose the wording. All items decide between "Its hold" and "Their hold", while
    // only those known to run in a terminal decide the fg sentence. With Claude Code, jest and
    // cargo held and only jest in a terminal, the text starts with "Their" but goes on with "bring
    // it back". Terminal items are named only when others are in the list too, in list order. An
    // unknown terminal state reads like "no".
    const QList<Case> cases = {
        {{item("cargo", false)}, "Its hold is over. It carries on where it stopped."},
        {{item("cargo", std::nullopt)}, "Its hold is over. It carries on where it stopped."},
        {{item("cargo", false), item("jest", false)},
         "Their hold is over. They carry on where they stopped."},
        {{item("cargo", true)},
         "Its hold is over. It was running in a terminal: type fg there to bring it back. If it "
         "doesn't respond properly afterwards, restart that session."},
        {{item("cargo", true), item("jest", true)},
         "Their hold is over. They were running in a terminal: type fg there to bring them back. If "
         "they don't respond properly afterwards, restart that session."},
        {{item("Claude Code", false), item("jest", true), item("cargo", std::nullopt)},
         "Their hold is over. jest was running in a terminal: type fg there to bring it back. If it "
         "doesn't respond properly afterwards, restart that session."},
        {{item("tsc", true), item("jest", true), item("cargo", false)},
         "Their hold is over. tsc, jest were running in a terminal: type fg there to bring them back. "
         "If they don't respond properly afterwards, restart that session."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HoldCopy::resumedBody(c.items), QString::fromUtf8(c.expected));
}

TEST(HoldTexts, TitleOfferAndHeld)
{
    EXPECT_EQ(HoldCopy::resumedTitle({item("cargo", false), item("jest", true)}),
              QStringLiteral("Resumed cargo, jest"));
    // An empty list is accepted and leaves the prefix with its trailing space.
    EXPECT_EQ(HoldCopy::resumedTitle({}), QStringLiteral("Resumed "));

    // Agents and tools must get the same sentences; only the terminal flag changes them.
    for (const auto kind : {HoldCandidate::Kind::agent, HoldCandidate::Kind::tool}) {
        HoldCandidate c;
        c.kind = kind;
        c.label = QStringLiteral("jest in shop");
        c.terminalJob = false;
        EXPECT_EQ(HoldCopy::offer(c),
                  QStringLiteral("Freezes it so it stops growing. It keeps its memory and resumes on its "
                                 "own. Nothing is closed or lost."));
        EXPECT_EQ(HoldCopy::held(c),
                  QStringLiteral("Held jest in shop. Nothing is closed or lost; it resumes on its own in "
                                 "20 minutes."));
        // The same candidate now runs in a terminal. Both texts drop "Nothing is closed or lost"
        // and tell the user to type fg, because resuming a suspended job doesn't bring it back to
        // the terminal's foreground.
        c.terminalJob = true;
        EXPECT_EQ(HoldCopy::offer(c),
                  QStringLiteral("Freezes it so it stops growing. It keeps its memory and resumes on its "
                                 "own. It runs in a terminal: afterwards, type fg there to bring it back."));
        EXPECT_EQ(HoldCopy::held(c),
                  QStringLiteral("Held jest in shop. It resumes on its own in 20 minutes. Its terminal now "
                                 "shows it as suspended: after it resumes, type fg there to bring it back."));
    }
}

} // namespace
