// An engine failure whose message is written for people: what went wrong and what to install.
export class EngineError extends Error {}
