#pragma once

// Lets "RDP" session tabs make their remote desktop transport and view. The program
// calls it once at start; the session library cannot link this one itself.
void rdpInstallSessionHook();
