// The phone end of the relay: whether a PC of the account is there, its run states, the answers to
// presses, and the two senders.
import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { joinRelay, pcPresent, sendRelay, type RelayJoin, type RelaySignIn, type RelayStatus } from './relayChannel';
import { parsePhoneBoundMessage, type RunStateMap } from './relayMessages';
import { newUuid } from '../deck/newUuid';

export interface RelayResult {
  button_id: string;
  ok: boolean;
  error: string | null;
}

// Each answer goes to `onResult` as it arrives, not into state: two answers that came in before the next
// render would leave only the second one in state, and the first tile would never hear back.
// What it sets is drawn before the message's task ends: an answer is on screen in the frame it came in.
export function useMobileRelay(
  signIn: RelaySignIn | null,
  client: SupabaseClient,
  onResult?: (result: RelayResult) => void,
) {
  const [status, setStatus] = useState<RelayStatus>('disconnected');
  const [pcOnline, setPcOnline] = useState(false);
  const [states, setStates] = useState<RunStateMap>({});
  const clientRef = useRef(client);
  clientRef.current = client;
  const onResultRef = useRef(onResult);
  onResultRef.current = onResult;
  const joinRef = useRef<RelayJoin | null>(null);
  const leaving = useRef<Promise<void>>(Promise.resolve());
  const sawPc = useRef(false);

  const userId = signIn?.userId ?? null;
  const accessToken = signIn?.accessToken ?? null;
  // The join takes the token of its moment; a refreshed token reaches the open channel through the client,
  // so a refresh is no reason to leave and join again.
  const tokenRef = useRef(accessToken);
  tokenRef.current = accessToken;
  const signedIn = accessToken !== null;
  useEffect(() => {
    sawPc.current = false;
    setPcOnline(false);
    const accessToken = tokenRef.current;
    if (!userId || !accessToken) {
      setStatus('disconnected');
      return;
    }
    const onPresenceSync = (channel: RealtimeChannel) => {
      const online = pcPresent(channel.presenceState());
      setPcOnline(online);
      // Each time a PC comes into sight it is asked for the whole map.
      if (online && !sawPc.current) sendRelay(channel, { type: 'request_states' });
      sawPc.current = online;
    };
    const join = joinRelay(
      clientRef.current,
      { userId, accessToken },
      {
        presenceKey: 'mobile',
        presence: { device: 'mobile' },
        onPresenceSync,
        onStatus: (next) => {
          setStatus(next);
          if (next === 'disconnected') {
            setPcOnline(false);
            sawPc.current = false;
          }
        },
        onMessage: (payload) => {
          const message = parsePhoneBoundMessage(payload);
          if (!message) return;
          if (message.type === 'action_result') {
            const result = { button_id: message.button_id, ok: message.ok, error: message.error };
            flushSync(() => onResultRef.current?.(result));
          } else if (message.type === 'state_changed') {
            setStates((old) => ({ ...old, [message.key]: message.value }));
          } else {
            setStates(message.states);
          }
        },
      },
      leaving.current,
    );
    joinRef.current = join;
    return () => {
      if (joinRef.current === join) joinRef.current = null;
      leaving.current = join.leave();
      setStates({});
    };
  }, [userId, signedIn]);

  const run = useCallback((buttonId: string) => {
    sendRelay(joinRef.current?.channel() ?? null, { type: 'execute_action', button_id: buttonId, press_id: newUuid() });
  }, []);
  const setVolume = useCallback((buttonId: string, level: number) => {
    sendRelay(joinRef.current?.channel() ?? null, { type: 'set_volume', button_id: buttonId, level });
  }, []);

  return { status, pcOnline, states, run, setVolume };
}
