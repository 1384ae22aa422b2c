#pragma once
// Marks what libQelUtility.so exports; everything else in it is hidden.
#define QELUTILITY_API __attribute__((visibility("default")))
