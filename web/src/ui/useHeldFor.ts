// Whether `condition` has held for `ms` without a break; false again at once when it ends. For notices that
// would otherwise flash by: shown and gone within a moment, they only move the page under a finger.
import { useEffect, useState } from 'react';

export function useHeldFor(condition: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    setHeld(false);
    if (!condition) return;
    const timer = setTimeout(() => setHeld(true), ms);
    return () => clearTimeout(timer);
  }, [condition, ms]);
  return condition && held;
}
