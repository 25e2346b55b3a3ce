import { BrandLockup } from '../access/BrandLockup';

// The phone page's views arrive with their own views; until then it shows the brand.
export function MobileApp() {
  return (
    <div className="mobile-shell">
      <BrandLockup size={32} />
    </div>
  );
}
