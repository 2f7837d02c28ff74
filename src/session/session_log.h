#pragma once

// Where a plain-text session log stands in the escape sequences it leaves out.
enum class LogEscape {
    Text,       // plain text: kept
    Escape,     // ESC seen: CSI, OSC, or a pair dropped whole
    Csi,        // a CSI up to its final byte
    Osc,        // an OSC up to BEL or ESC backslash
    OscEscape,  // ESC inside an OSC: a backslash ends it
};
