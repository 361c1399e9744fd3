// Terminal key sequences to PC console key codes.
#include "plat_key_decoder.h"

namespace plat {

namespace {

const unsigned char kEscape = 0x1B;

// The second code of Ctrl+2 on a PC console, the key a terminal's 0 byte stands for.
const int kCtrl2Scan = 0x03;

// PC scan codes of the cursor and editing keys.
const int kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D, kHome = 0x47, kEnd = 0x4F;
const int kInsert = 0x52, kDelete = 0x53, kPageUp = 0x49, kPageDown = 0x51;

// Modifier bits of an xterm modifier parameter minus one.
const int kShift = 1, kAlt = 2, kControl = 4;

// Windows virtual-key codes of the function keys and the cursor/editing keys.
const unsigned kVkF1 = 0x70, kVkF12 = 0x7B;
const unsigned kVkPageUp = 0x21, kVkPageDown = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26;
const unsigned kVkRight = 0x27, kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E;
const unsigned kVkSpace = 0x20, kVk2 = 0x32;

// The PC scan code of a cursor/editing key's virtual-key code, 0 for another key.
int EditingScan(unsigned virtualKey)
{
    switch (virtualKey) {
    case kVkPageUp:
        return kPageUp;
    case kVkPageDown:
        return kPageDown;
    case kVkEnd:
        return kEnd;
    case kVkHome:
        return kHome;
    case kVkLeft:
        return kLeft;
    case kVkUp:
        return kUp;
    case kVkRight:
        return kRight;
    case kVkDown:
        return kDown;
    case kVkInsert:
        return kInsert;
    case kVkDelete:
        return kDelete;
    default:
        return 0;
    }
}

}  // namespace

void KeyDecoder::Feed(const unsigned char* bytes, size_t count)
{
    m_bytes.append(reinterpret_cast<const char*>(bytes), count);
}

void KeyDecoder::AddKeyEvent(unsigned virtualKey, unsigned character, bool shift, bool control, bool alt)
{
    if (character != 0) {
        if (character < 0x80) {
            m_keys.push_back(static_cast<int>(character));
        } else if (character < 0x800) {
            m_keys.push_back(static_cast<int>(0xC0 | (character >> 6)));
            m_keys.push_back(static_cast<int>(0x80 | (character & 0x3F)));
        } else if (character < 0x10000) {
            m_keys.push_back(static_cast<int>(0xE0 | (character >> 12)));
            m_keys.push_back(static_cast<int>(0x80 | ((character >> 6) & 0x3F)));
            m_keys.push_back(static_cast<int>(0x80 | (character & 0x3F)));
        } else if (character < 0x110000) {
            m_keys.push_back(static_cast<int>(0xF0 | (character >> 18)));
            m_keys.push_back(static_cast<int>(0x80 | ((character >> 12) & 0x3F)));
            m_keys.push_back(static_cast<int>(0x80 | ((character >> 6) & 0x3F)));
            m_keys.push_back(static_cast<int>(0x80 | (character & 0x3F)));
        }
        return;
    }
    // Ctrl+2 (Ctrl+@) and Ctrl+Space, which carry no character, are the PC console's Ctrl+2.
    if (control && (virtualKey == kVk2 || virtualKey == kVkSpace)) {
        m_keys.push_back(0);
        m_keys.push_back(kCtrl2Scan);
        return;
    }
    const int modifier = 1 + (shift ? kShift : 0) + (alt ? kAlt : 0) + (control ? kControl : 0);
    if (virtualKey >= kVkF1 && virtualKey <= kVkF12) {
        QueueFunctionKey(static_cast<int>(virtualKey - kVkF1) + 1, modifier);
        return;
    }
    const int scan = EditingScan(virtualKey);
    if (scan != 0)
        QueueEditingKey(scan, modifier);
}

int KeyDecoder::NextKey()
{
    if (m_keys.empty())
        return -1;
    int key = m_keys.front();
    m_keys.pop_front();
    return key;
}

bool KeyDecoder::Decode()
{
    while (!m_bytes.empty()) {
        unsigned char first = static_cast<unsigned char>(m_bytes[0]);
        if (first == 0) {
            // Ctrl+Space or Ctrl+@: a PC console gives Ctrl+2, a function key, as 0 and 3. A
            // lone 0 would make the reader wait for a second code that never comes.
            m_keys.push_back(0);
            m_keys.push_back(kCtrl2Scan);
            m_bytes.erase(0, 1);
            continue;
        }
        if (first != kEscape) {
            // Backspace sends DEL on a terminal and 8 on a PC console.
            m_keys.push_back(first == 0x7F ? 8 : first);
            m_bytes.erase(0, 1);
            continue;
        }
        size_t used = 0;
        switch (ParseEscape(&used)) {
        case Parse::Incomplete:
            return false;
        case Parse::NotSequence:
            m_keys.push_back(kEscape);
            m_bytes.erase(0, 1);
            break;
        case Parse::Complete:
            m_bytes.erase(0, used);
            break;
        }
    }
    return true;
}

void KeyDecoder::FlushIncomplete()
{
    if (m_bytes.empty() || static_cast<unsigned char>(m_bytes[0]) != kEscape)
        return;
    if (m_bytes.size() == 1) {
        m_keys.push_back(kEscape);
        m_bytes.clear();
        return;
    }
    // ESC [ or ESC O and part of a sequence: the rest never came, so none of it is a key.
    m_bytes.clear();
}

KeyDecoder::Parse KeyDecoder::ParseEscape(size_t* used)
{
    if (m_bytes.size() < 2)
        return Parse::Incomplete;
    char introducer = m_bytes[1];
    if (introducer != '[' && introducer != 'O')
        return Parse::NotSequence;
    size_t i = 2;
    // The Linux console sends F1..F5 as ESC [ [ A..E.
    if (introducer == '[' && m_bytes.size() > 2 && m_bytes[2] == '[') {
        if (m_bytes.size() < 4)
            return Parse::Incomplete;
        char key = m_bytes[3];
        if (key >= 'A' && key <= 'E')
            QueueFunctionKey(key - 'A' + 1, 1);
        *used = 4;
        return Parse::Complete;
    }
    // Parameters: numbers separated by semicolons, then one final byte.
    int parameters[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    // A sequence ends with its final byte, however long it is; until then more is coming.
    for (;; ++i) {
        if (i >= m_bytes.size())
            return Parse::Incomplete;
        unsigned char c = static_cast<unsigned char>(m_bytes[i]);
        if (c >= '0' && c <= '9') {
            if (count < 4 && parameters[count] < 10000)
                parameters[count] = parameters[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            ++count;
        } else if (c < 0x20 || c == 0x7F) {
            return Parse::NotSequence;  // a key typed right after Escape, not a sequence
        } else if (c > 0x3F) {
            break;
        }
        // Other parameter or intermediate bytes belong to sequences without a PC key.
    }
    char final = m_bytes[i];
    *used = i + 1;
    int first = any ? parameters[0] : 0;
    int modifier = count >= 1 && parameters[1] > 0 ? parameters[1] : 1;
    switch (final) {
    case 'A':
        QueueEditingKey(kUp, modifier);
        break;
    case 'B':
        QueueEditingKey(kDown, modifier);
        break;
    case 'C':
        QueueEditingKey(kRight, modifier);
        break;
    case 'D':
        QueueEditingKey(kLeft, modifier);
        break;
    case 'H':
        QueueEditingKey(kHome, modifier);
        break;
    case 'F':
        QueueEditingKey(kEnd, modifier);
        break;
    case 'P':
        QueueFunctionKey(1, modifier);
        break;
    case 'Q':
        QueueFunctionKey(2, modifier);
        break;
    case 'R':
        QueueFunctionKey(3, modifier);
        break;
    case 'S':
        QueueFunctionKey(4, modifier);
        break;
    case '~':
        switch (first) {
        case 1:
        case 7:
            QueueEditingKey(kHome, modifier);
            break;
        case 2:
            QueueEditingKey(kInsert, modifier);
            break;
        case 3:
            QueueEditingKey(kDelete, modifier);
            break;
        case 4:
        case 8:
            QueueEditingKey(kEnd, modifier);
            break;
        case 5:
            QueueEditingKey(kPageUp, modifier);
            break;
        case 6:
            QueueEditingKey(kPageDown, modifier);
            break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            QueueFunctionKey(first - 10, modifier);
            break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            QueueFunctionKey(first - 11, modifier);
            break;
        case 23:
        case 24:
            QueueFunctionKey(first - 12, modifier);
            break;
        default:
            break;  // no PC key
        }
        break;
    default:
        break;  // no PC key
    }
    return Parse::Complete;
}

void KeyDecoder::QueueEditingKey(int scan, int modifier)
{
    int bits = modifier - 1;
    if (bits & kControl) {
        int code = scan;
        switch (scan) {
        case kUp:
            code = 0x8D;
            break;
        case kDown:
            code = 0x91;
            break;
        case kLeft:
            code = 0x73;
            break;
        case kRight:
            code = 0x74;
            break;
        case kHome:
            code = 0x77;
            break;
        case kEnd:
            code = 0x75;
            break;
        case kPageUp:
            code = 0x84;
            break;
        case kPageDown:
            code = 0x76;
            break;
        case kInsert:
            code = 0x92;
            break;
        case kDelete:
            code = 0x93;
            break;
        }
        m_keys.push_back(0xE0);
        m_keys.push_back(code);
    } else if (bits & kAlt) {
        // With Alt the cursor keys come as 0 and the scan code moved up by 0x50.
        m_keys.push_back(0);
        m_keys.push_back(scan + 0x50);
    } else {
        m_keys.push_back(0xE0);
        m_keys.push_back(scan);
    }
}

void KeyDecoder::QueueFunctionKey(int number, int modifier)
{
    int bits = modifier - 1;
    if (number >= 11) {
        // F11 and F12 are enhanced keys.
        int offset = number - 11;
        int code = (bits & kAlt) ? 0x8B : (bits & kControl) ? 0x89 : (bits & kShift) ? 0x87 : 0x85;
        m_keys.push_back(0xE0);
        m_keys.push_back(code + offset);
        return;
    }
    int offset = number - 1;
    int code = (bits & kAlt) ? 0x68 : (bits & kControl) ? 0x5E : (bits & kShift) ? 0x54 : 0x3B;
    m_keys.push_back(0);
    m_keys.push_back(code + offset);
}

}  // namespace plat
