// How the root view presents sheets: one at a time in the order they were
// added, a dialog content as the sheet itself, every way of closing resets
// the state behind it, and a sheet nobody can see holds nothing.
#include "app/model/ModelFixture.h"

#include "app/shell/RootView.h"
#include "app/shell/ShellServices.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::test {
namespace {

// A dialog content with a button that closes it as a sheet's own "Done" does.
class DoneDialog : public QDialog {
public:
    explicit DoneDialog(QWidget *parent) : QDialog(parent)
    {
        auto *layout = new QVBoxLayout(this);
        done = new QPushButton(QStringLiteral("Done"), this);
        layout->addWidget(done);
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
    }
    QPushButton *done;
};

class SheetPresentationTest : public ModelFixture {
protected:
    void SetUp() override
    {
        model = start();
        services.defaults = defaults.get();
        window.resize(900, 600);
        root = new RootView(*model, services, *defaults, &window);
        root->resize(window.size());
    }
    void TearDown() override
    {
        delete root;
        root = nullptr;
        model.reset();
        ModelFixture::TearDown();
    }

    // A slot shown while `flag` is set, closed by clearing it; its content
    // is a dialog or a plain label.
    void addSlot(bool &flag, const QString &name, bool dialog, bool closable = true)
    {
        AppModel *app = model.get();
        root->addSheet({[&flag] { return flag; },
                        [name, dialog](QWidget *parent) -> QWidget * {
                            QWidget *content = dialog ? static_cast<QWidget *>(new DoneDialog(parent))
                                                      : new QLabel(name, parent);
                            content->setObjectName(name);
                            return content;
                        },
                        closable ? std::function<void()>([&flag, app] {
                            flag = false;
                            Q_EMIT app->changed();
                        })
                                 : std::function<void()>()});
    }
    void set(bool &flag, bool on)
    {
        flag = on;
        Q_EMIT model->changed();
        settle();
    }
    // The name of the content on screen, empty when no sheet shows.
    QString showing() const
    {
        QDialog *sheet = root->sheet();
        if (!sheet || !sheet->isVisible())
            return {};
        if (!sheet->objectName().isEmpty())
            return sheet->objectName();
        for (QWidget *child : sheet->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (!child->objectName().isEmpty())
                return child->objectName();
        return QStringLiteral("?");
    }
    static void press(QWidget *widget, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
        settle();
    }

    std::unique_ptr<AppModel> model;
    ShellServices services;
    QWidget window;
    RootView *root = nullptr;
};

TEST_F(SheetPresentationTest, OneAtATimeInOrderAndEveryWayOfClosingMakesRoomForTheNext)
{
    bool detail = false, confirm = false, label = false;
    addSlot(detail, QStringLiteral("detail"), true);
    addSlot(confirm, QStringLiteral("confirm"), true);
    addSlot(label, QStringLiteral("label"), false);
    window.show();
    settle();
    EXPECT_EQ(showing(), QString());

    set(label, true);
    set(confirm, true);
    set(detail, true);
    // The first in order shows; a dialog content is the sheet itself, of the main window.
    EXPECT_EQ(showing(), QStringLiteral("detail"));
    EXPECT_EQ(root->sheet()->parentWidget(), &window);
    EXPECT_EQ(root->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(root->sheet()->findChildren<QDialog *>().size(), 0);

    // Its own button.
    static_cast<DoneDialog *>(root->sheet())->done->click();
    settle();
    EXPECT_FALSE(detail);
    EXPECT_EQ(showing(), QStringLiteral("confirm"));

    // Escape.
    press(root->sheet(), Qt::Key_Escape);
    EXPECT_FALSE(confirm);
    EXPECT_EQ(showing(), QStringLiteral("label"));

    // The window's close button, on a plain content hosted in a sheet.
    root->sheet()->close();
    settle();
    EXPECT_FALSE(label);
    EXPECT_EQ(showing(), QString());
}

TEST_F(SheetPresentationTest, ASheetThatMayNotCloseStaysUntilItsStateGoes)
{
    bool onboarding = true;
    addSlot(onboarding, QStringLiteral("onboarding"), false, false);
    window.show();
    settle();
    ASSERT_EQ(showing(), QStringLiteral("onboarding"));
    QDialog *sheet = root->sheet();
    press(sheet, Qt::Key_Escape);
    sheet->close();
    settle();
    EXPECT_TRUE(onboarding);
    EXPECT_EQ(root->sheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    set(onboarding, false);
    EXPECT_EQ(showing(), QString());
}

TEST_F(SheetPresentationTest, AHiddenWindowOrAnotherDialogHoldsTheSheetBackWithoutLosingIt)
{
    bool detail = false;
    addSlot(detail, QStringLiteral("detail"), true);

    // Asked for while the window is hidden: nothing is made, the state waits.
    set(detail, true);
    EXPECT_EQ(root->sheet(), nullptr);
    window.show();
    settle();
    EXPECT_EQ(showing(), QStringLiteral("detail"));

    // The window hides: the sheet goes with it and comes back with it.
    window.hide();
    settle();
    EXPECT_EQ(root->sheet(), nullptr);
    EXPECT_TRUE(detail);
    window.show();
    settle();
    EXPECT_EQ(showing(), QStringLiteral("detail"));
    static_cast<DoneDialog *>(root->sheet())->done->click();
    settle();

    // A page's own confirmation is up: the next sheet waits for it to go.
    auto *other = new QMessageBox(QMessageBox::Warning, QStringLiteral("Close this session?"), QString(),
                                  QMessageBox::Cancel, &window);
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->open();
    settle();
    set(detail, true);
    EXPECT_EQ(root->sheet(), nullptr);
    other->reject();
    settle();
    EXPECT_EQ(showing(), QStringLiteral("detail"));
}

TEST_F(SheetPresentationTest, ContentThatCannotBeMadeHoldsNothing)
{
    bool empty = true, next = false;
    root->addSheet({[&empty] { return empty; }, [](QWidget *) -> QWidget * { return nullptr; }, [&empty] { empty = false; }});
    addSlot(next, QStringLiteral("next"), true);
    window.show();
    settle();
    EXPECT_EQ(root->sheet(), nullptr);
    // Once the first state goes, the next shows.
    set(next, true);
    set(empty, false);
    EXPECT_EQ(showing(), QStringLiteral("next"));
}

} // namespace
} // namespace korvane::test
