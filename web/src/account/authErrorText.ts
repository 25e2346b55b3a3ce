// Sign-in and password errors of the account service in the user's words. Shared with the phone page.
const RULES: { needles: string[]; text: string }[] = [
  { needles: ['invalid login credentials'], text: 'Correo o contraseña incorrectos.' },
  { needles: ['email not confirmed'], text: 'Tienes que confirmar tu correo antes de entrar (mira tu bandeja de entrada).' },
  { needles: ['rate limit', 'too many'], text: 'Demasiados intentos. Espera unos minutos y vuelve a probar.' },
  { needles: ['failed to fetch', 'network'], text: 'No hay conexión a internet.' },
  { needles: ['should be different'], text: 'La contraseña nueva tiene que ser distinta de la anterior.' },
  { needles: ['password should be', 'weak password'], text: 'La contraseña es demasiado débil: usa al menos 8 caracteres.' },
  { needles: ['reauthentication'], text: 'Por seguridad, cierra sesión, vuelve a entrar y prueba otra vez.' },
  { needles: ['email logins are disabled', 'provider is not enabled'], text: 'El acceso con correo no está activado todavía.' },
];

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

export function authErrorText(error: unknown): string {
  const message = errorMessage(error);
  const lower = message.toLowerCase();
  for (const rule of RULES) {
    if (rule.needles.some((n) => lower.includes(n))) return rule.text;
  }
  return `Algo ha fallado: ${message}`;
}
