#pragma once
// Marks what libQelDSP.so exports; everything else in it is hidden.
#define QELDSP_API __attribute__((visibility("default")))
