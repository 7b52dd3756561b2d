// The picture and the sound travel inside the program; these tests read them from there.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace quorvane {
namespace {

// Reads four bytes, least significant first, by starting from the last one: 20 4E 00 00 in
// hexadecimal gives 0x4E20 = 20000. Nothing checks the range, so the caller must make sure that at
// + 3 is inside the span.
std::uint32_t u32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}
std::uint16_t u16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                    std::to_integer<unsigned>(bytes[at + 1]) << 8);
}
std::string tag(std::span<const std::byte> bytes, std::size_t at) {
  // The length is given because a chunk tag has no terminating zero.
  return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

// Each identifier is also tried with the other's type, so a lookup that ignores the type fails. An
// empty span means not found.
TEST(EmbeddedResources, AreFoundByTypeAndIdentifierOnly) {
  EXPECT_FALSE(platform::findResource("PNG", 102).empty());
  EXPECT_FALSE(platform::findResource("WAVE", 101).empty());
  EXPECT_TRUE(platform::findResource("PNG", 101).empty());
  EXPECT_TRUE(platform::findResource("WAVE", 102).empty());
#ifndef _WIN32  // Windows matches resource type names regardless of case
  EXPECT_TRUE(platform::findResource("png", 102).empty());
#endif
}

TEST(EmbeddedResources, HoldTheFilesOfTheResourcesFolderByteForByte) {
  const struct {
    std::string_view type;
    int id;
    const char* file;
  } cases[] = {{"PNG", 102, "picture.png"}, {"WAVE", 101, "sound.wav"}};
  for (const auto& test : cases) {
    // Binary mode keeps Windows from translating line ends, which would change the bytes.
    std::ifstream in(std::string(QUORVANE_RESOURCES_DIR) + "/" + test.file, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    const std::span<const std::byte> embedded = platform::findResource(test.type, test.id);
    // Must stop the test on a mismatch, since memcmp reads file.size() bytes from both sides. A
    // file that cannot be opened reads as empty and fails here too.
    ASSERT_EQ(embedded.size(), file.size()) << test.file;
    EXPECT_EQ(std::memcmp(embedded.data(), file.data(), file.size()), 0) << test.file;
  }
}

TEST(EmbeddedSound, IsEightBitMonoPcmAt20000Hz) {
  const std::span<const std::byte> wave = platform::findResource("WAVE", 101);
  // The fixed offsets below reach up to byte 35, and the next chunk header takes 8 more from 36,
  // hence 44.
  ASSERT_GE(wave.size(), 44u);
  EXPECT_EQ(tag(wave, 0), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(u32(wave, 4), wave.size() - 8);
  EXPECT_EQ(tag(wave, 8), "WAVE");
  EXPECT_EQ(tag(wave, 12), "fmt ");
  EXPECT_EQ(u32(wave, 16), 16u);
  EXPECT_EQ(u16(wave, 20), 1) << "PCM";
  EXPECT_EQ(u16(wave, 22), 1) << "channels";
  EXPECT_EQ(u32(wave, 24), 20000u) << "samples per second";
  EXPECT_EQ(u32(wave, 28), 20000u) << "bytes per second";
  EXPECT_EQ(u16(wave, 32), 1) << "bytes per frame";
  EXPECT_EQ(u16(wave, 34), 8) << "bits per sample";

  // Chunks after the format chunk: an optional LIST, then the samples and their pad byte.
  std::size_t at = 36;
  // Skips the chunk's 8 header bytes and its contents.
  if (tag(wave, at) == "LIST") at += 8 + u32(wave, at + 4);
  ASSERT_EQ(tag(wave, at), "data");
  const std::uint32_t samples = u32(wave, at + 4);
  EXPECT_EQ(samples, 158837u);
  // Chunks are padded to an even length: 158837 is odd, so one pad byte follows and the file ends
  // 158838 bytes after the data header.
  EXPECT_EQ(wave.size(), at + 8 + samples + samples % 2);

  // No click: the tune starts and ends at silence.
  const auto sample = [&](std::size_t i) { return std::to_integer<int>(wave[at + 8 + i]); };
  // Eight-bit samples are unsigned, with silence at the middle value 128 and not at 0.
  EXPECT_NEAR(sample(0), 128, 2);
  EXPECT_NEAR(sample(samples - 1), 128, 2);
}

}  // namespace
}  // namespace quorvane
