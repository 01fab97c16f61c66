// What the stores report when a request cannot be carried out, in their own terms; the
// HTTP side turns each kind into a status (http.js), so the command-line tool and the
// pipeline use the stores without knowing of HTTP.

export class StoreError extends Error {}

export class NotFound extends StoreError {}
export class Conflict extends StoreError {}
export class Invalid extends StoreError {}
