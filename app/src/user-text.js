// Texts people give the host (names, titles, labels) are shown to everyone else. Bidirectional
// embedding, override and isolate controls would reverse or reorder the rest of the line they
// are shown in (a name that makes the People line read backwards), and NUL cuts texts short in
// the tools that read our exports; none of them belongs in such a text, so they are dropped.
const HIDDEN_CONTROLS = /[\u0000\u202A-\u202E\u2066-\u2069]/g;

export function cleanText(text) {
  return text.replace(HIDDEN_CONTROLS, '');
}
