// Тарвель офис: the desktop client's entry point.
#include "linux/gtk_shell.h"

int main(int argc, char** argv) {
    tarvel::run(argc, argv);
}
