// Shows 3, 2, 1 and stays at 1; the back end's own timer alone decides when the capture is taken.
const seconds = document.getElementById("seconds");

let left = 3;
const timer = setInterval(() => {
  left -= 1;
  if (left > 0) seconds.textContent = String(left);
  else clearInterval(timer);
}, 1000);
