#include "support/host/pe_reading.h"

#include "pe/pe_tables.h"

namespace {

// A resource name's characters: UTF-16 units after its count (which nameOffset skips).
const uint64_t kNameUnitSize = 2;

}  // namespace

bool ReadPeImage(const uint8_t* data, size_t size, PeImage* image, std::string* error) {
    return ReadPeHeaders(data, size, size, image, error) && ReadPeTables(data, size, image, error);
}

const PeResource* FindPeResource(const PeImage& image, uint32_t type, uint32_t id,
                                 uint32_t language) {
    for (const PeResource& resource : image.resources) {
        if (!resource.type.named && resource.type.number == type && !resource.id.named &&
            resource.id.number == id && resource.language == language)
            return &resource;
    }
    return nullptr;
}

ByteView PeResourceData(const uint8_t* data, const PeResource& resource) {
    return ByteView{data + resource.dataOffset, resource.dataSize};
}

std::string PeResourceName(const uint8_t* data, size_t size, const PeResourceId& id) {
    if (!id.named) return "";
    std::string name;
    const ByteView buffer = {data, size};
    for (uint16_t i = 0; i < id.nameUnits; ++i) {
        uint16_t unit = 0;
        (void)Read16(buffer, uint64_t{id.nameOffset} + kNameUnitSize * i, &unit);
        name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return name.empty() ? "?" : name;  // an empty name still is a name, not number 0
}
