// The service's own sign-in page, shown where the hosted service would send the browser to Google: no outside
// provider is reachable from this machine, so the account's e-mail and password stand in for it.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function signInPage(params, error) {
  const hidden = ['provider', 'redirect', 'challenge', 'method']
    .map((k) => [{ provider: 'provider', redirect: 'redirect_to', challenge: 'code_challenge', method: 'code_challenge_method' }[k], params[k]])
    .filter(([, v]) => v)
    .map(([name, value]) => `<input type="hidden" name="${name}" value="${escapeHtml(value)}">`)
    .join('');
  const message = error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : '';
  return `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Entrar en Quorvane</title>
<style>
body{font-family:system-ui,sans-serif;background:#0b1220;color:#e5e7eb;display:flex;min-height:100vh;align-items:center;justify-content:center;margin:0}
form{background:#111827;padding:28px;border-radius:14px;width:min(340px,90vw);display:flex;flex-direction:column;gap:12px}
h1{font-size:20px;margin:0 0 4px}p{margin:0;color:#9ca3af;font-size:14px}
label{display:flex;flex-direction:column;gap:4px;font-size:14px}
input{padding:10px;border-radius:8px;border:1px solid #374151;background:#0b1220;color:#e5e7eb;font-size:15px}
button{padding:10px;border-radius:8px;border:0;font-size:15px;cursor:pointer;background:#10b981;color:#04110c}
button.secondary{background:transparent;color:#e5e7eb;border:1px solid #374151}
.error{color:#f87171}
</style></head><body>
<form method="post" action="authorize">
<h1>Entrar en Quorvane</h1>
<p>Cuenta local de este equipo: entra con tu correo y tu contraseña.</p>
${message}
<label>Correo<input type="email" name="email" autocomplete="username" required></label>
<label>Contraseña<input type="password" name="password" autocomplete="current-password" required></label>
${hidden}
<button type="submit" name="action" value="entrar">Entrar</button>
<button type="submit" name="action" value="crear" class="secondary">Crear cuenta</button>
</form></body></html>
`;
}
