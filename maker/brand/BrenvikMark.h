#pragma once

#include <QWidget>

class QPainter;

namespace korvane {

// The brand mark's artwork, drawn in a 64 x 64 unit square (y down).
namespace BrenvikGeometry {
void draw(QPainter &painter);
}

// The mark at `size` points, centred, keeping its proportions.
class BrenvikMark : public QWidget {
public:
    explicit BrenvikMark(double size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
};

// "<app> is a Brenvik app", a line about the maker and the links.
class BrenvikBadge : public QWidget {
public:
    BrenvikBadge(const QString &appName, const QString &slug, const QString &version, QWidget *parent = nullptr);
};

// The mark with "A Brenvik app", linking to the maker's site.
class BrenvikSignature : public QWidget {
public:
    explicit BrenvikSignature(double size, QWidget *parent = nullptr);
};

} // namespace korvane
