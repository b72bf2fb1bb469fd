// The process's one application object. The framework's main routine finds
// it by itself; it is destroyed when the process exits.
#include "app/backlight_app.h"

CBacklightApp theApp;
