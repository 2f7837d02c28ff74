#pragma once

// Lets "SSH2" session tabs run on the built-in engine. The program calls it once at
// start; the session library cannot link this one itself.
void sshInstallSessionHook();
