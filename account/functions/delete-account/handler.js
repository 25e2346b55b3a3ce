// Deletes the signed-in account: first its files in the image buckets, then the user, whose removal takes
// every profile, page, button and device row with it (the tables cascade from the user).
//
// Runtime-neutral: it takes a Fetch API Request and answers a Response, and reaches the platform only
// through `deps`, so the hosted runtime and the local service run the same code.
//
// deps = {
//   verifyUser(accessToken) -> Promise<{ id } | null>   the token's user once its signature and expiry hold
//   listObjects(bucket, folder) -> Promise<string[]>    names of every object under "<folder>/", at any depth
//   removeObjects(bucket, names) -> Promise<void>
//   deleteUser(userId) -> Promise<void>
// }

export const BUCKETS = ['button-images', 'deck-avatars'];
export const CONFIRMATION = 'BORRAR';
export const MAX_BODY_BYTES = 16 * 1024;

export const TEXTS = {
  noSession: 'falta la sesión',
  badSession: 'sesión no válida',
  badBody: 'cuerpo de la petición no válido',
  wrongConfirmation: 'confirmación incorrecta',
  methodNotAllowed: 'método no permitido',
  failed: 'no se pudo eliminar la cuenta',
};

// The call is authorised by its bearer token, never by cookies, so any origin may make it.
export const CORS_HEADERS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, x-client-info, apikey, content-type',
  'access-control-allow-methods': 'POST, OPTIONS',
  'access-control-max-age': '86400',
};

function answer(status, body) {
  return new Response(JSON.stringify(body), {
    status,
    headers: { ...CORS_HEADERS, 'content-type': 'application/json; charset=utf-8' },
  });
}

function bearerToken(request) {
  const header = request.headers.get('authorization') ?? '';
  const match = /^bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1] : null;
}

// The body must be a JSON object; only its confirmation is read. Anything else in it (a user id, say) is
// ignored on purpose. Answers null for a body that is not such an object.
async function readBody(request) {
  const text = await request.text();
  if (new TextEncoder().encode(text).length > MAX_BODY_BYTES) return null;
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return null;
  }
  return body !== null && typeof body === 'object' && !Array.isArray(body) ? body : null;
}

export async function handle(request, deps) {
  if (request.method === 'OPTIONS') {
    return new Response(null, { status: 204, headers: CORS_HEADERS });
  }
  if (request.method !== 'POST') {
    return answer(405, { ok: false, error: TEXTS.methodNotAllowed });
  }

  const token = bearerToken(request);
  if (!token) return answer(401, { ok: false, error: TEXTS.noSession });
  let user;
  try {
    user = await deps.verifyUser(token);
  } catch {
    user = null;
  }
  if (!user || typeof user.id !== 'string' || user.id === '') {
    return answer(401, { ok: false, error: TEXTS.badSession });
  }

  // Refusals are answered with 200 so that the client hands the page the text instead of a generic
  // status error.
  const body = await readBody(request);
  if (body === null) return answer(200, { ok: false, error: TEXTS.badBody });
  if (body.confirm !== CONFIRMATION) return answer(200, { ok: false, error: TEXTS.wrongConfirmation });

  // Files first: once the user is gone nothing would point at them any more. A failure leaves the user in
  // place, so that the call can simply be repeated.
  try {
    for (const bucket of BUCKETS) {
      const names = await deps.listObjects(bucket, user.id);
      const own = names.filter((name) => name.startsWith(`${user.id}/`));
      if (own.length > 0) await deps.removeObjects(bucket, own);
    }
    await deps.deleteUser(user.id);
  } catch (error) {
    const detail = error instanceof Error && error.message ? `: ${error.message}` : '';
    return answer(500, { ok: false, error: TEXTS.failed + detail });
  }
  return answer(200, { ok: true, error: null });
}
