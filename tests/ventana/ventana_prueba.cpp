#include "ventana/ventana_prueba.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <stdexcept>

#include "plataforma/linux/icono_ventana.hpp"

namespace pellicord::prueba {

bool esperar(const std::function<bool()>& listo, std::chrono::milliseconds plazo) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  while (!listo()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void dejar_correr(std::chrono::milliseconds tiempo) {
  auto limite = std::chrono::steady_clock::now() + tiempo;
  esperar([&] { return std::chrono::steady_clock::now() > limite; }, tiempo + std::chrono::seconds(1));
}

std::string invocar_js(const std::string& nombre, const std::string& args) {
  return "const { invoke } = window.__PELLICORD__;"
         "try { return { resuelta: await invoke(" + nlohmann::json(nombre).dump() + ", " + args + ") }; }"
         "catch (e) { return { rechazada: e, tipo: typeof e }; }";
}

nlohmann::json resuelta(nlohmann::json valor) { return {{"resuelta", std::move(valor)}}; }

nlohmann::json rechazada(nlohmann::json valor) {
  std::string tipo = valor.is_string() ? "string" : "object";
  return {{"rechazada", std::move(valor)}, {"tipo", tipo}};
}

namespace {

struct Resultado {
  std::optional<std::string> texto;
};

std::string a_json(JSCValue* valor, GError* error) {
  if (valor == nullptr) {
    std::string texto = std::string("ERROR: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return texto;
  }
  char* json = jsc_value_to_json(valor, 0);
  std::string texto = json ? json : "undefined";
  g_free(json);
  g_object_unref(valor);
  return texto;
}

// El resultado vive en el montón: si la prueba deja de esperarlo, la respuesta tardía no escribe
// en una variable que ya no existe.
using Compartido = std::shared_ptr<Resultado>;

void al_evaluar(GObject* vista, GAsyncResult* r, gpointer dato) {
  std::unique_ptr<Compartido> resultado(static_cast<Compartido*>(dato));
  GError* error = nullptr;
  JSCValue* valor = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(vista), r, &error);
  (*resultado)->texto = a_json(valor, error);
}

void al_correr(GObject* vista, GAsyncResult* r, gpointer dato) {
  std::unique_ptr<Compartido> resultado(static_cast<Compartido*>(dato));
  GError* error = nullptr;
  JSCValue* valor = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(vista), r, &error);
  (*resultado)->texto = a_json(valor, error);
}

std::string esperar_resultado(const Compartido& r, const std::string& codigo) {
  if (!esperar([&] { return r->texto.has_value(); })) {
    ADD_FAILURE() << "la página no respondió a: " << codigo;
    return "SIN RESPUESTA";
  }
  return *r->texto;
}

}  // namespace

VentanaPrueba::VentanaPrueba() {
  auto contexto = crear_contexto_en_hilo(tabla_archivos_pagina(), cargar_icono_ventana);
  if (!contexto) throw std::runtime_error(contexto.error());
  auto ventana = Ventana::crear(std::move(*contexto));
  if (!ventana) throw std::runtime_error(ventana.error());
  ventana_ = std::move(*ventana);
  ventana_->al_llamar([this](const std::string& nombre, const std::string& args, Respuesta r) {
    ManejadorOrden manejador;
    {
      std::lock_guard cerrojo(mutex_);
      llamadas_.push_back(nombre);
      manejador = manejador_;
    }
    return manejador && manejador(nombre, args, std::move(r));
  });
  WebKitWebView* vista = ventana_->vista_web();
  bool cargada = esperar([&] { return !webkit_web_view_is_loading(vista) && webkit_web_view_get_uri(vista); });
  if (!cargada) throw std::runtime_error("la página no terminó de cargar");
}

VentanaPrueba::~VentanaPrueba() = default;

void VentanaPrueba::ordenes(ManejadorOrden manejador) {
  std::lock_guard cerrojo(mutex_);
  manejador_ = std::move(manejador);
}

std::vector<std::string> VentanaPrueba::llamadas() const {
  std::lock_guard cerrojo(mutex_);
  return llamadas_;
}

std::string VentanaPrueba::evaluar(const std::string& expresion) {
  auto r = std::make_shared<Resultado>();
  webkit_web_view_evaluate_javascript(ventana_->vista_web(), expresion.c_str(), -1, nullptr, nullptr, nullptr,
                                      al_evaluar, new Compartido(r));
  return esperar_resultado(r, expresion);
}

std::string VentanaPrueba::correr(const std::string& cuerpo) {
  auto r = std::make_shared<Resultado>();
  webkit_web_view_call_async_javascript_function(ventana_->vista_web(), cuerpo.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, al_correr, new Compartido(r));
  return esperar_resultado(r, cuerpo);
}

}  // namespace pellicord::prueba
