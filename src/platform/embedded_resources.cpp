// The picture and the sound, linked into the executable's read-only data. The build passes
// the files' paths in QUORVANE_PICTURE_FILE and QUORVANE_SOUND_FILE.

#include <array>

#include "platform/embed.h"
#include "platform/platform.h"

QUORVANE_EMBED(quorvanePicture, QUORVANE_PICTURE_FILE);
QUORVANE_EMBED(quorvaneSound, QUORVANE_SOUND_FILE);

extern "C" const std::byte quorvanePicture[], quorvanePictureEnd[];
extern "C" const std::byte quorvaneSound[], quorvaneSoundEnd[];

namespace quorvane::platform {
namespace {

struct Resource {
  std::string_view type;
  int id;
  std::span<const std::byte> bytes;
};

}  // namespace

std::span<const std::byte> findResource(std::string_view type, int id) {
  const std::array<Resource, 2> resources{{
      {pictureResourceType, pictureResourceId, {quorvanePicture, quorvanePictureEnd}},
      {soundResourceType, soundResourceId, {quorvaneSound, quorvaneSoundEnd}},
  }};
  for (const Resource& resource : resources) {
    if (resource.type == type && resource.id == id) return resource.bytes;
  }
  return {};
}

}  // namespace quorvane::platform
