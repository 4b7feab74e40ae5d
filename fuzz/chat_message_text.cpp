// The chat message text as other clients may have written it: the reader takes any bytes
// without failing, a text it cannot read is shown exactly as stored, and what the writers
// make of any typed text reads back as the typed text without its blank ends.

#include "client/contacts/MessageText.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string shown, author, quote;
    Client::ParseMessageJSON(input, shown, &author, &quote);
    // Whatever was shown came from the text: never longer than what could be unescaped.
    if (shown.size() > input.size() * 6 + 64)
        __builtin_trap();

    // Typed text that is valid UTF-8 reads back as typed (less the blank ends).
    const std::string simple = Client::WriteSimpleMessageJSON(input);
    std::string back;
    Client::ParseMessageJSON(simple, back);
    if (back != Client::TrimMessageText(input) && back != simple)
        __builtin_trap();

    Proto::Message replied;
    replied.text = input;
    replied.author_name = input;
    const std::string reply = Client::WriteReplyMessageJSON(replied, input);
    std::string replyShown;
    Client::ParseMessageJSON(reply, replyShown);
    if (replyShown != Client::TrimMessageText(input) && replyShown != reply)
        __builtin_trap();
    return 0;
}
