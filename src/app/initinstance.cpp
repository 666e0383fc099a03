#include "app/gamekestroapp.h"

// The full sequence is wired once the start window exists; until then there is nothing
// to show and the process ends at once.
int CGameKestroApp::InitInstance() { return 0; }
