// What the engine records for front ends besides its notifications: the stage it is in. Where
// each failing code came from is the link's record (BridgeLink).
#include "spartanConfig.h"

void spartanConfig::EnterStage(FlashStage next, ProgressUnit unit) {
    stageUnit = unit;
    if (next != stage) {
        stage = next;
        StageChanged(next);
    }
}
