// Entrada del proceso.
#include <cstdio>

int main(int, char**) {
  std::fputs("Pellicord 0.1.3: la ventana todavía no está disponible en esta versión.\n", stderr);
  return 0;
}
