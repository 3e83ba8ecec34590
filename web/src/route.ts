import { useEffect, useState } from "react";

export function currentRoute(): string {
  return window.location.hash || "#/welcome";
}

export function navigateTo(route: string): void {
  if (window.location.hash === route) return;
  window.location.hash = route;
}

export function useRoute(): string {
  const [route, setRoute] = useState(currentRoute);
  useEffect(() => {
    const onChange = () => setRoute(currentRoute());
    window.addEventListener("hashchange", onChange);
    return () => window.removeEventListener("hashchange", onChange);
  }, []);
  return route;
}
