#pragma once
// Tests only: the updater environment the next start() uses in place of the program's own (its
// user defaults, its version, the dialogs).
#include "UpdaterController.h"

namespace ostrel::updater {

void setEnvironment(update::UpdaterController::Environment environment);

}  // namespace ostrel::updater
