/*
 * Turns a key code into its fixed name; a value outside the enumeration falls past the switch to
 * "Unidentified".
 */
#include "platform/global_shortcuts.h"

namespace tavelmorn {

const char* key_code_name(KeyCode key) {
    switch (key) {
        case KeyCode::Digit1:
            return "Digit1";
        case KeyCode::Digit2:
            return "Digit2";
        case KeyCode::Digit3:
            return "Digit3";
        case KeyCode::Escape:
            return "Escape";
    }
    return "Unidentified";
}

}  // namespace tavelmorn
