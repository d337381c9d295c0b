// Must not compile: the portable shell sees the layers below it, never the desktop backend above.
#include "linux/xdg_autostart.h"
