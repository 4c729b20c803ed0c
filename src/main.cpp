/*
 * Supplies the program's entry point, which constructs MirolApp before calling its OnInit.
 */
#include "mirol.h"

wxIMPLEMENT_APP(MirolApp);
