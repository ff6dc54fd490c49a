// nginx de Debian sirviendo una carpeta por HTTPS en 127.0.0.1, sin privilegios: su configuración,
// pid, registros y temporales en una carpeta propia, un puerto libre, y un certificado de
// "localhost" firmado por una autoridad hecha al momento con openssl (los clientes confían en ella
// con su archivo de autoridades; la verificación nunca se apaga).
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comun.hpp"

namespace pellicord::bench {

class Nginx {
 public:
  // Sirve `carpeta`/www; lo demás de nginx también va en `carpeta`. Como root, los procesos que
  // atienden son de otro usuario: la carpeta y lo que se sirve tienen que ser legibles por todos.
  explicit Nginx(std::filesystem::path carpeta) : carpeta_(std::move(carpeta)) {
    std::filesystem::create_directories(raiz());
    certificados();
    // Un puerto libre puede ocuparse entre que se elige y nginx lo toma: se prueba con otro.
    for (int intento = 0; intento < 5 && pid_ < 0; ++intento) arrancar(puerto_libre());
    if (pid_ < 0) morir(fmt::format("nginx no arrancó (ver {})", (carpeta_ / "error.log").string()));
  }
  ~Nginx() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::filesystem::path raiz() const { return carpeta_ / "www"; }
  std::filesystem::path archivo_ca() const { return carpeta_ / "ca.pem"; }
  // "https://localhost:P" + ruta.
  std::string url(std::string_view ruta) const {
    return fmt::format("https://localhost:{}{}", puerto_, ruta);
  }

 private:
  void certificados() {
    const std::string c = carpeta_.string();
    auto clave_ec = [](std::vector<std::string> args) {
      args.insert(args.begin() + 2, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"});
      return args;
    };
    salida_de(clave_ec({"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Autoridad del benchmark",
                        "-keyout", c + "/ca.key", "-out", c + "/ca.pem"}));
    salida_de(clave_ec(
        {"openssl", "req", "-subj", "/CN=localhost", "-keyout", c + "/hoja.key", "-out", c + "/hoja.csr"}));
    std::ofstream(carpeta_ / "hoja.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:"
                                            "FALSE\nextendedKeyUsage=serverAuth\n";
    salida_de({"openssl", "x509", "-req", "-days", "2", "-in", c + "/hoja.csr", "-CA", c + "/ca.pem",
               "-CAkey", c + "/ca.key", "-CAcreateserial", "-extfile", c + "/hoja.ext", "-out",
               c + "/hoja.pem"});
  }

  static std::uint16_t puerto_libre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo) != 0)
      morir("no hay un puerto libre");
    ::close(s);
    return ntohs(dir.sin_port);
  }

  static bool responde(std::uint16_t puerto) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = htons(puerto);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0;
    ::close(s);
    return ok;
  }

  // En primer plano (el pid es el del maestro) y sin registro de accesos; HTTP/1.1, como lo pide
  // cada cliente con varias conexiones.
  void arrancar(std::uint16_t puerto) {
    const std::string c = carpeta_.string();
    std::ofstream(carpeta_ / "nginx.conf") << fmt::format(
        "daemon off;\nworker_processes 4;\npid {0}/nginx.pid;\nerror_log {0}/error.log warn;\n"
        "events {{ worker_connections 256; }}\n"
        "http {{\n  access_log off;\n  client_body_temp_path {0}/cuerpo;\n  proxy_temp_path {0}/proxy;\n"
        "  fastcgi_temp_path {0}/fastcgi;\n  uwsgi_temp_path {0}/uwsgi;\n  scgi_temp_path {0}/scgi;\n"
        "  sendfile on;\n  keepalive_requests 100000;\n  default_type application/octet-stream;\n"
        "  server {{\n    listen 127.0.0.1:{1} ssl;\n    ssl_certificate {0}/hoja.pem;\n"
        "    ssl_certificate_key {0}/hoja.key;\n    root {0}/www;\n  }}\n}}\n",
        c, puerto);
    std::vector<std::string> args = {"nginx", "-p", c, "-e", c + "/error.log", "-c", c + "/nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Si el benchmark muere, nginx no se queda: recibe SIGTERM con él.
    pid_t pid = ::fork();
    if (pid < 0) morir("fork");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      int estado = 0;
      if (::waitpid(pid, &estado, WNOHANG) == pid) {
        if (WIFEXITED(estado) && WEXITSTATUS(estado) == 127)
          morir("no se pudo correr nginx (nginx-light de Debian)");
        return;  // terminó: el puerto estaba tomado
      }
      if (responde(puerto)) {
        pid_ = pid;
        puerto_ = puerto;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path carpeta_;
  pid_t pid_ = -1;
  std::uint16_t puerto_ = 0;
};

}  // namespace pellicord::bench
