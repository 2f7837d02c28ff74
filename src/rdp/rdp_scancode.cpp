#include "rdp/rdp_view.h"

quint32 rdpScancode(quint32 code)
{
    // X11 key codes 9 to 96 are the PC scancodes of the same keys, moved up by 8.
    if (code >= 9 && code <= 96)
        return code - 8;
    switch (code) {
    case 104: return 0x11C;  // keypad Enter
    case 105: return 0x11D;  // right Ctrl
    case 106: return 0x135;  // keypad divide
    case 107: return 0x137;  // Print Screen
    case 108: return 0x138;  // right Alt
    case 110: return 0x147;  // Home
    case 111: return 0x148;  // Up
    case 112: return 0x149;  // Page Up
    case 113: return 0x14B;  // Left
    case 114: return 0x14D;  // Right
    case 115: return 0x14F;  // End
    case 116: return 0x150;  // Down
    case 117: return 0x151;  // Page Down
    case 118: return 0x152;  // Insert
    case 119: return 0x153;  // Delete
    case 125: return 0x59;   // keypad equals
    case 127: return 0x45;   // Pause
    case 133: return 0x15B;  // left Windows key
    case 134: return 0x15C;  // right Windows key
    case 135: return 0x15D;  // Menu
    default: return 0;
    }
}
