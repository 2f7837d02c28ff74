#pragma once

// Lets the settings export and import read and store the user's own BBS
// directory entries (see app/user_boards.h). The program calls it once at start.
void bbsInstallUserBoards();
