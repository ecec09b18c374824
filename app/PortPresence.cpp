// Off Windows a COM name is the window's own mapping to a device path, which says nothing about
// a board being there: the port list stays unmarked.
#include "PortList.h"

bool PortIsPresent(int) {
    return false;
}
