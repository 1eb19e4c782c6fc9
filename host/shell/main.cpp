/*
 * Marks the start on the timeline, then runs the application.
 */
#include "common/timeline.h"
#include "shell/run_app.h"

int main() {
  kestrolin::timeline("main");
  kestrolin::shell::run_app();
  return 0;
}
