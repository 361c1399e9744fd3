// Turns the bytes a terminal sends for key presses into the key codes of a PC console's
// unechoed keyboard read: ordinary keys as their byte, function and cursor keys as two codes
// (0 or 0xE0, then the PC scan code); a 0 byte (Ctrl+Space, Ctrl+@) as Ctrl+2, the codes 0
// and 3. The codes of one key are queued together, so a reader that sees a code waiting finds
// the whole key. Used by the POSIX keyboard; one thread at a time.
#pragma once

#include <deque>
#include <string>

namespace plat {

class KeyDecoder {
public:
    // Adds bytes read from the terminal.
    void Feed(const unsigned char* bytes, size_t count);
    // Turns every complete key among the bytes into codes. False when the bytes end inside an
    // escape sequence whose rest may still arrive (call FlushIncomplete if it does not).
    bool Decode();
    // Gives up on an unfinished escape sequence: a lone Escape becomes the Esc key (27), a
    // partial sequence is dropped.
    void FlushIncomplete();
    // Queues the codes of a key pressed on a console, as its input event reports it (Windows):
    // a character (a code point, 0 for none) as its UTF-8 bytes, the code page the program
    // reads its console in; a function or cursor/editing key (Windows virtual-key code) as its
    // two codes with the modifiers held (shift, control, alt); any other key without a character
    // (Shift, Ctrl, Caps Lock alone) as nothing.
    void AddKeyEvent(unsigned virtualKey, unsigned character, bool shift, bool control, bool alt);
    // Whether a code is waiting, and the next one (-1 when none).
    bool HasKey() const { return !m_keys.empty(); }
    int NextKey();

private:
    enum class Parse { Complete, Incomplete, NotSequence };
    // Parses the escape sequence at the front of m_bytes; on Complete, used is its length and the
    // codes are queued (none for a sequence without a PC equivalent).
    Parse ParseEscape(size_t* used);
    // Queues the codes of a cursor/editing key or a function key with its xterm modifier value.
    void QueueEditingKey(int scan, int modifier);
    void QueueFunctionKey(int number, int modifier);

    // Bytes read and not yet decoded.
    std::string m_bytes;
    // Codes decoded and not yet taken.
    std::deque<int> m_keys;
};

}  // namespace plat
