// Stamps a LoROM image's internal header with its checksum: the 16-bit sum of every byte of the image, taken
// with the checksum field at 0x0000 and its complement at 0xFFFF (the two always add up to the same bytes).
// Usage: qv-rom-checksum INPUT OUTPUT
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = 0x7FC0;
    if (!in.is_open() || image.size() < 0x8000 || (image.size() & (image.size() - 1)) != 0) {
        fprintf(stderr, "%s: not a LoROM image of a power-of-two size: %s\n", argv[0], argv[1]);
        return 1;
    }
    image[header + 0x1C] = 0xFF;
    image[header + 0x1D] = 0xFF;
    image[header + 0x1E] = 0x00;
    image[header + 0x1F] = 0x00;
    uint16_t sum = 0;
    for (unsigned char byte : image) sum = (uint16_t)(sum + byte);
    const uint16_t complement = (uint16_t)~sum;
    image[header + 0x1C] = (unsigned char)complement;
    image[header + 0x1D] = (unsigned char)(complement >> 8);
    image[header + 0x1E] = (unsigned char)sum;
    image[header + 0x1F] = (unsigned char)(sum >> 8);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), (std::streamsize)image.size());
    out.close();
    if (!out) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
