#pragma once
// Marks what libQelGUI.so exports; everything else in it is hidden.
#define QELGUI_API __attribute__((visibility("default")))
