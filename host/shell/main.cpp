#include "shell/run_app.h"

int main() {
  kestrolin::shell::run_app();
  return 0;
}
