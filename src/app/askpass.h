#pragma once

// The askpass mode: ssh-add runs this program to ask for a secret, which the program
// set for that child in CORVASO_KEY_PASSPHRASE. True when the mode answered.
bool askpassAnswer(int argc, char **argv);
