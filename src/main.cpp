// Entrada del proceso: todo el arranque está en iniciar.
#include "plataforma/linux/iniciar.hpp"

int main(int argc, char** argv) { return pellicord::iniciar(argc, argv); }
