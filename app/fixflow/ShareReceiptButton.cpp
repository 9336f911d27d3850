/*
 * The button itself only runs the callback it was given. The work is in the static share function,
 * which goes in a strict order: draw the card, ask for a path, save the file, then fill the
 * clipboard. A failure at any of the first three steps returns an empty Outcome.
 */
#include "app/fixflow/ShareReceiptButton.h"

#include "app/fixflow/ShareCardView.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Icons.h"
#include "kit/Theme.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStandardPaths>

namespace korvane {

ShareReceiptButton::ShareReceiptButton(std::function<void()> share, QWidget *parent)
    : QPushButton(QStringLiteral("Share result"), parent)
{
    secondaryButton(this);
    setIcon(Icons::icon(QStringLiteral("square.and.arrow.up"), Theme::primary().resolve(palette())));
    setAccessibleName(text());
    // In a dialog an auto-default button can be pressed by Return, which would start sharing by
    // accident.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [share = std::move(share)] {
        if (share)
            share();
    });
}

QString ShareReceiptButton::shareText(const QString &site)
{
    return QStringLiteral("My computer just got its memory back with Korvane: ") + site;
}

QString ShareReceiptButton::askWithDialog(QWidget *window, const QString &suggested)
{
    return QFileDialog::getSaveFileName(window, QStringLiteral("Share result"), suggested,
                                        QStringLiteral("PNG image (*.png)"));
}

ShareReceiptButton::Outcome ShareReceiptButton::share(const Receipt &receipt, uint64_t physical, const QString &site,
                                                      QWidget *window, const AskPath &ask)
{
    if (!window)
        return {};
    const QImage image = ShareCardView::picture(receipt, physical, site);
    if (image.isNull())
        return {};
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The pictures folder may be unset or not exist on disk; the home folder is suggested then.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(QStringLiteral("Korvane receipt.png"));
    // An empty ask function counts as a cancelled question.
    const QString path = ask ? ask(window, suggested) : QString();
    if (path.isEmpty() || !image.save(path, "PNG"))
        return {};
    // Reached only after a successful save. Without a clipboard the outcome is still saved.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(shareText(site));
    return {true, path};
}

} // namespace korvane
