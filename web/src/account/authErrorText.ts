// Sign-in and password errors of the account service in the user's words. Shared with the phone page.
import { ACCOUNT } from './accountConfig';
import { inDesktopShell } from '../shell/bridge';

// Where the page stands when a request found no one: is the device online, and whom does it reach.
export interface Reach {
  online: boolean;
  throughPc: boolean;
  desktop: boolean;
}

export const OFFLINE_TEXT = 'No hay conexión a internet.';
export const PC_UNREACHABLE_TEXT =
  'No se puede conectar con el PC. Comprueba que Quorvane está abierto en el ordenador y que el móvil está en la misma red.';
export const LOCAL_SERVICE_UNREACHABLE_TEXT = 'El servicio de cuentas de este PC no responde. Reinicia Quorvane y vuelve a probar.';
export const HOSTED_UNREACHABLE_TEXT = 'No se puede conectar con el servicio de cuentas. Vuelve a probar en un momento.';

// A phone that is online but cannot reach the PC that served its page is not "without internet".
export function unreachableText(reach: Reach): string {
  if (!reach.online) return OFFLINE_TEXT;
  if (!reach.throughPc) return HOSTED_UNREACHABLE_TEXT;
  return reach.desktop ? LOCAL_SERVICE_UNREACHABLE_TEXT : PC_UNREACHABLE_TEXT;
}

function currentReach(): Reach {
  return { online: typeof navigator === 'undefined' || navigator.onLine, throughPc: ACCOUNT.throughPc, desktop: inDesktopShell };
}

// Failures of the connection itself, and the hub's answer when the service behind it is not running.
const UNREACHABLE = ['failed to fetch', 'network', 'load failed', 'no responde'];

const RULES: { needles: string[]; text: string }[] = [
  { needles: ['invalid login credentials'], text: 'Correo o contraseña incorrectos.' },
  { needles: ['email not confirmed'], text: 'Tienes que confirmar tu correo antes de entrar (mira tu bandeja de entrada).' },
  { needles: ['rate limit', 'too many'], text: 'Demasiados intentos. Espera unos minutos y vuelve a probar.' },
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

export function authErrorText(error: unknown, reach: Reach = currentReach()): string {
  const message = errorMessage(error);
  const lower = message.toLowerCase();
  for (const rule of RULES) {
    if (rule.needles.some((n) => lower.includes(n))) return rule.text;
  }
  const status = typeof error === 'object' && error !== null ? (error as { status?: unknown }).status : undefined;
  if (UNREACHABLE.some((n) => lower.includes(n)) || status === 502 || status === 504) return unreachableText(reach);
  return `Algo ha fallado: ${message}`;
}
