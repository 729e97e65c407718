// The verification receipt (.builder-verification.json in the workspace): the identity stamp of every
// payload file verified, filed under the input id of the manifest it was verified against.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/context.h"
#include "internal/common/result.h"

namespace builder::host {

inline constexpr std::string_view kReceiptName = ".builder-verification.json";
inline constexpr size_t kReceiptLimit = 33554432;  // 32 MiB

// The identity of an unchanged file.
struct FileStamp {
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    uint32_t mode = 0;  // permission bits, plus 0x800000 set-user-ID, 0x400000 set-group-ID, 0x100000 sticky

    bool operator==(const FileStamp &) const = default;
};

// Manifest path to stamp; ordered by the bytes of the path, as the receipt stores them.
using StampTable = std::map<std::string, FileStamp>;

FileStamp StampFile(const struct stat &info);

struct payloadReceipt {
    int64_t schema = 0;
    std::string inputId;
    std::optional<StampTable> files;  // none when the member is missing or null
};

// The receipt's exact bytes: compact JSON, members in order, paths in byte order, one final line feed.
std::string encodeReceipt(const payloadReceipt &receipt);

// The stamps of a receipt for `inputId`, or none for anything unreadable, oversized, linked, of another
// schema or another input id. Never an error.
std::optional<StampTable> readPayloadReceipt(const std::string &receiptPath, const std::string &inputId);

// Writes the receipt through a temporary file in the same folder and renames it into place, unless the
// start-up was cancelled by then.
Status savePayloadReceipt(const Context &context, const std::string &receiptPath,
                          const payloadReceipt &receipt);

}  // namespace builder::host
