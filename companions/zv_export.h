// Marks the symbols a companion library exports; everything else stays hidden
// (the libraries are built with -fvisibility=hidden).
#pragma once

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))
