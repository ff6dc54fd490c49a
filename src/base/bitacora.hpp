// Las líneas que el programa mismo escribe en su salida de errores (y las pocas de su salida
// estándar). Cada salida tiene un hilo escritor y una cola de 64 KiB: quien escribe nunca espera,
// nunca recibe una excepción y nunca termina el programa, aunque la salida no acepte nada (un disco
// lleno, un tubo cuyo lector se fue) o nadie la lea (un tubo lleno). Una línea entra entera en la
// cola o se pierde entera, si no cabe en lo que queda; sale en una sola escritura salvo que la salida
// tome menos. La que la salida rechaza se pierde (una salida sin bloqueo que no acepta no se
// reintenta). Solo el hilo escritor puede quedar esperando, y la salida del proceso no lo espera.
#pragma once

#include <chrono>
#include <string_view>

namespace pellicord {

// Una línea para la salida de errores; el salto de línea lo pone la función.
void a_salida_de_errores(std::string_view linea) noexcept;
// Una línea para la salida estándar, con la misma regla.
void a_salida_estandar(std::string_view linea) noexcept;

// Esperan, a lo sumo `plazo`, a que salgan (o se pierdan) las líneas ya puestas. Verdadero si no
// queda ninguna. Para quien termina el proceso enseguida y quiere dar su última línea, o para una
// prueba que lee la salida.
bool esperar_salida_de_errores(std::chrono::milliseconds plazo) noexcept;
bool esperar_salida_estandar(std::chrono::milliseconds plazo) noexcept;

// La última línea de quien termina el proceso enseguida (un arranque que falla, un abort): la pone
// en la salida de errores y le da a lo sumo un momento para salir.
void ultima_linea_de_errores(std::string_view linea) noexcept;

// Desde ahora el descriptor 2 es un tubo que un hilo del programa vacía en el escritor de errores:
// lo que escriben en él directamente las bibliotecas del proceso y los programas hijos que lo
// heredan (los procesos web de WebKit) sigue la misma regla, línea por línea, y tampoco espera. Una
// línea a medias espera su salto (sale tal cual cuando el tubo se cierra); una que no cabría en la
// cola se pierde entera. La salida de antes queda en un descriptor que los hijos no reciben. Una
// vez, al arrancar, antes de que haya hilos o hijos. Falso si no se pudo: todo sigue como antes.
//
// También instala, la primera vez, el manejador de las señales de un fallo (senales::kFatales, salvo
// las ya ignoradas), con una pila aparte para el hilo que llama: antes de morir, lo que espera en la
// cola y en el tubo (la línea a medias incluida) sale a la salida de antes, a lo sumo un segundo, y
// el proceso termina por la misma señal, con la acción que tenía antes; desde el vaciado, el
// descriptor 2 es otra vez la salida de antes. Compilado con un sanitizador, sus informes van
// directo a la salida de antes, y si termina el proceso sin señal, antes sale lo pendiente.
bool tomar_salida_de_errores() noexcept;
// El descriptor 2 vuelve a ser la salida de antes, para un programa que se reemplaza (execv).
void devolver_salida_de_errores() noexcept;
// La salida de errores de antes (el descriptor 2 si no se tomó), para un programa hijo que puede
// vivir más que este: el tubo se cierra cuando este termina.
int salida_de_errores_de_siempre() noexcept;

}  // namespace pellicord
