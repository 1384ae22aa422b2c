// OstrelRecorder: the recorder application.
#include "RecorderApp.h"

int main(int argc, char** argv) { return ostrel::recorder::RecorderApp::main(argc, argv); }
