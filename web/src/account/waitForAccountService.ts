// Sign-in sends the browser to the account service's sign-in page, or calls the service; on the program's
// first start the local service beside it builds its database for a while (some 15 s) and answers nothing
// yet. Sign-in then waits for it, saying so, instead of sending the browser to an error page. A phone whose
// PC does not answer at all waits for nothing: that is no service starting, and the sign-in says so.
import { ACCOUNT } from './accountConfig';
import { healthCheck, type ServiceAnswer } from './serviceProbe';

export const SERVICE_STARTING_TEXT = 'Iniciando el servicio de cuentas…';
export const SERVICE_WAIT_LIMIT_MS = 90_000;
export const SERVICE_ASK_EVERY_MS = 500;

export interface ServiceWait {
  check: () => Promise<ServiceAnswer>;
  // The desktop windows reach the local service directly: no answer there is a service still starting.
  unansweredIsStarting: boolean;
  limitMs?: number;
  everyMs?: number;
}

// Resolves once the service answers (true), or with false when it does not within the limit or nobody
// answers for it; `onWaiting` is called once, when there is something to wait for.
export async function waitForAccountService(
  onWaiting: () => void,
  { check, unansweredIsStarting, limitMs = SERVICE_WAIT_LIMIT_MS, everyMs = SERVICE_ASK_EVERY_MS }: ServiceWait,
): Promise<boolean> {
  const end = Date.now() + limitMs;
  let waiting = false;
  for (;;) {
    const answer = await check();
    if (answer === 'up') return true;
    if ((answer === 'unreachable' && !unansweredIsStarting) || Date.now() >= end) return false;
    if (!waiting) onWaiting();
    waiting = true;
    await new Promise((ok) => setTimeout(ok, everyMs));
  }
}

// The wait for this page's own account service; a hosted service is not started by this program and is
// not waited for.
export async function waitForOwnAccountService(onWaiting: () => void, desktop: boolean): Promise<boolean> {
  if (!ACCOUNT.throughPc) return true;
  return waitForAccountService(onWaiting, { check: healthCheck(ACCOUNT.url, ACCOUNT.key), unansweredIsStarting: desktop });
}

// What a sign-in that found no service throws: read as "unreachable" by authErrorText.
export function serviceUnreachableError(): Error {
  return Object.assign(new Error('El servicio de cuentas no responde'), { status: 502 });
}
