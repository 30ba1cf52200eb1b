// Symbol visibility for the foundation stand-in libraries.
#pragma once

#if defined(_WIN32)
#if defined(TARN_FOUNDATION_BUILD)
#define TARN_API __declspec(dllexport)
#else
#define TARN_API __declspec(dllimport)
#endif
#else
#define TARN_API __attribute__((visibility("default")))
#endif
