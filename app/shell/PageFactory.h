#pragma once

#include "app/model/Page.h"

class QWidget;

namespace korvane {

class AppModel;
struct ShellServices;

// The page view for a page, made afresh on every switch; null for a page
// whose view is not part of this build (the content area then stays empty).
QWidget *makePage(Page page, AppModel &model, ShellServices &services, QWidget *parent);

} // namespace korvane
