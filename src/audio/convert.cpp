#include "audio/convert.h"

#include <cstring>

#include "audio/convert_portable.h"
#include "audio/convert_x86.h"
#include "audio/sample_format.h"

namespace aiff {

// Each converter takes the widest kernel that the running processor offers
// and falls back to the portable loop. The choice is made per call, from the
// compiler runtime's record of the processor, so the plug-in keeps no state
// of its own for it. All choices give the same bits.
#if AIFF_HAVE_X86_KERNELS
#define AIFF_PICK(name)                                            \
  do {                                                             \
    if (x86::HasAvx2()) return x86::name##Avx2(raw, out, count);   \
    if (x86::HasSsse3()) return x86::name##Ssse3(raw, out, count); \
  } while (false)
#define AIFF_PICK_AVX2(name)                                     \
  do {                                                           \
    if (x86::HasAvx2()) return x86::name##Avx2(raw, out, count); \
  } while (false)
#else
#define AIFF_PICK(name) \
  do {                  \
  } while (false)
#define AIFF_PICK_AVX2(name) \
  do {                       \
  } while (false)
#endif

void ConvertSignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertSignedInt8);
  portable::ConvertSignedInt8(raw, out, count);
}

void ConvertUnsignedInt8(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertUnsignedInt8);
  portable::ConvertUnsignedInt8(raw, out, count);
}

void ConvertInt16Little(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertInt16Little);
  portable::ConvertInt16Little(raw, out, count);
}

void ConvertInt24Little(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertInt24Little);
  portable::ConvertInt24Little(raw, out, count);
}

// The portable loop vectorises with the baseline instructions already.
void ConvertInt32Little(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK_AVX2(ConvertInt32Little);
  portable::ConvertInt32Little(raw, out, count);
}

// On a little-endian machine the bytes already are the floats.
void ConvertFloat32Little(const uint8_t* raw, float* out, uint32_t count) {
#if AIFF_HAVE_X86_KERNELS
  if (count != 0) std::memcpy(out, raw, std::size_t{count} * sizeof(float));
#else
  portable::ConvertFloat32Little(raw, out, count);
#endif
}

void ConvertFloat64Little(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK_AVX2(ConvertFloat64Little);
  portable::ConvertFloat64Little(raw, out, count);
}

void ConvertInt16Big(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertInt16Big);
  portable::ConvertInt16Big(raw, out, count);
}

void ConvertInt24Big(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertInt24Big);
  portable::ConvertInt24Big(raw, out, count);
}

void ConvertInt32Big(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertInt32Big);
  portable::ConvertInt32Big(raw, out, count);
}

void ConvertFloat32Big(const uint8_t* raw, float* out, uint32_t count) {
  AIFF_PICK(ConvertFloat32Big);
  portable::ConvertFloat32Big(raw, out, count);
}

#undef AIFF_PICK
#undef AIFF_PICK_AVX2

bool ConvertSamples(uint32_t code, const uint8_t* raw, float* out, uint32_t count) {
  switch (code) {
    case FormatSignedInt8:
      ConvertSignedInt8(raw, out, count);
      return true;
    case FormatUnsignedInt8:
      ConvertUnsignedInt8(raw, out, count);
      return true;
    case FormatInt16Little:
      ConvertInt16Little(raw, out, count);
      return true;
    case FormatInt24Little:
      ConvertInt24Little(raw, out, count);
      return true;
    case FormatInt32Little:
      ConvertInt32Little(raw, out, count);
      return true;
    case FormatFloat32Little:
      ConvertFloat32Little(raw, out, count);
      return true;
    case FormatFloat64Little:
      ConvertFloat64Little(raw, out, count);
      return true;
    case FormatInt16Big:
      ConvertInt16Big(raw, out, count);
      return true;
    case FormatInt24Big:
      ConvertInt24Big(raw, out, count);
      return true;
    case FormatInt32Big:
      ConvertInt32Big(raw, out, count);
      return true;
    case FormatFloat32Big:
      ConvertFloat32Big(raw, out, count);
      return true;
    default:
      return false;
  }
}

bool ConvertStereo(uint32_t code, const uint8_t* raw, float* left, float* right, uint32_t frames) {
#if AIFF_HAVE_X86_KERNELS
  if (!x86::HasAvx2()) return false;
  using Kernel = void (*)(const uint8_t*, float*, float*, uint32_t);
  Kernel kernel = nullptr;
  switch (code) {
    case FormatSignedInt8:
      kernel = x86::StereoSignedInt8Avx2;
      break;
    case FormatUnsignedInt8:
      kernel = x86::StereoUnsignedInt8Avx2;
      break;
    case FormatInt16Little:
      kernel = x86::StereoInt16LittleAvx2;
      break;
    case FormatInt24Little:
      kernel = x86::StereoInt24LittleAvx2;
      break;
    case FormatInt32Little:
      kernel = x86::StereoInt32LittleAvx2;
      break;
    case FormatFloat32Little:
      kernel = x86::StereoFloat32LittleAvx2;
      break;
    case FormatInt16Big:
      kernel = x86::StereoInt16BigAvx2;
      break;
    case FormatInt24Big:
      kernel = x86::StereoInt24BigAvx2;
      break;
    case FormatInt32Big:
      kernel = x86::StereoInt32BigAvx2;
      break;
    case FormatFloat32Big:
      kernel = x86::StereoFloat32BigAvx2;
      break;
    default:
      return false;
  }
  kernel(raw, left, right, frames);
  return true;
#else
  static_cast<void>(code);
  static_cast<void>(raw);
  static_cast<void>(left);
  static_cast<void>(right);
  static_cast<void>(frames);
  return false;
#endif
}

}  // namespace aiff
