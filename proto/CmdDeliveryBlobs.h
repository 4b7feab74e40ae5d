#pragma once

// delivery_blobs: a list of blob records; the speed test takes a readable one as the
// acknowledgement of its upload.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/Blob.h"
#include "proto/CommandType.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::DELIVERY_BLOBS
{

inline constexpr std::string_view NAME = CommandName(CommandType::DeliveryBlobs);

class Command
{
public:
    Command();
    explicit Command(const std::vector<Blob>& blobs);
    ~Command();

    // {"delivery_blobs":[...]}
    std::string Serialize() const;
    // Appends every blob that reads; a blob that doesn't is skipped. An item that is
    // not an object fails the whole text.
    bool Parse(std::string_view text);

    std::vector<Blob> blobs;
};

} // namespace Proto::DELIVERY_BLOBS
