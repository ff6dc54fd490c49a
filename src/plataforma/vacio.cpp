// La plataforma todavía no tiene más piezas que esta unidad vacía.
namespace pellicord::plataforma {}
