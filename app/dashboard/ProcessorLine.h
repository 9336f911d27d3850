#pragma once

#include "kit/LiveView.h"

namespace korvane {

class AppModel;
class KitLabel;

// One line about the processor for compact panels: busy cores and, while
// graphics readings are on, the graphics load, after a chip symbol. Follows
// the model's readings while it can be seen.
class ProcessorLine : public LiveView {
    Q_OBJECT

public:
    explicit ProcessorLine(AppModel &model, QWidget *parent = nullptr);

    KitLabel *label() const { return m_label; }

protected:
    void refresh() override;

private:
    AppModel &m_model;
    KitLabel *m_label;
};

} // namespace korvane
