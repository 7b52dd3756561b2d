// The picture and the sound, from the program's resource table (quorvane.rc).

#include <string>

#include "platform/win32/win32_backend.h"

namespace quorvane::platform {

std::span<const std::byte> findResource(std::string_view type, int id) {
  // Resource types are plain ASCII names.
  const std::wstring wideType(type.begin(), type.end());
  const HMODULE program = GetModuleHandleW(nullptr);
  const HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(id), wideType.c_str());
  if (resource == nullptr) return {};
  // A loaded resource stays mapped as long as the program runs; there is nothing to free.
  const HGLOBAL loaded = LoadResource(program, resource);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  if (bytes == nullptr) return {};
  return {static_cast<const std::byte*>(bytes), SizeofResource(program, resource)};
}

}  // namespace quorvane::platform
